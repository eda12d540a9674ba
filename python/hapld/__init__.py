"""hapld: exact pairwise linkage disequilibrium, the engine of the `hapld` commands in Python.

    import hapld
    ld = hapld.pairs("in.bcf", regions="chr20:1-2000000", window=50000)   # a pandas.DataFrame
    hapld.pairs("in.bcf", output="chr20.ld.gz", index=True)               # the command's file

The numbers are the command's: `hapld pairs` with the same options prints the same pairs, in
the same order, its six decimals those of the frame's doubles. A failure of the run raises
hapld.Error with the command's message (and .status, its exit status); an argument of the
wrong kind or out of range, or options the command refuses together, raise ValueError before
anything runs. Ctrl-C stops a run.

Results larger than memory are the command's job: give `output=` and the table is written to
that file (BGZF for .gz/.bgz), as `hapld pairs -o` writes it.
"""

import numbers
import os
import threading

import numpy as np
import pandas as pd

from . import _hapld
from ._hapld import Error

__all__ = ["pairs", "stream", "Error", "TABLE_COLUMNS", "DEFAULT_COLUMNS", "STREAM_COLUMNS"]

TABLE_COLUMNS = ("CHROM", "POS_A", "ID_A", "REF_A", "ALT_A", "POS_B", "ID_B", "REF_B", "ALT_B",
                 "N_HAP", "R2", "R", "DPRIME", "D", "AF_A", "AF_B")
DEFAULT_COLUMNS = TABLE_COLUMNS[:13]
STREAM_COLUMNS = ("PARTITION", "GROUP", "POS_A", "POS_B", "N_HAP", "R2", "R", "DPRIME")

_MAX_THREADS = 256
_INT32_MAX = 2**31 - 1


def _whole(name, value, lowest, highest):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} takes a whole number from {lowest} to {highest}, not {value!r}")
    if not lowest <= value <= highest:
        raise ValueError(f"{name} takes a whole number from {lowest} to {highest}, not {value!r}")
    return str(int(value))


def _fraction(name, value, lowest, highest):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} takes a number from {lowest} to {highest}, not {value!r}")
    value = float(value)
    if not lowest <= value <= highest:  # also refuses nan
        raise ValueError(f"{name} takes a number from {lowest} to {highest}, not {value!r}")
    return repr(value)  # the shortest text that reads back as the same double


def _path(name, value):
    if isinstance(value, (str, os.PathLike)):
        text = os.fsdecode(value)
        if text:
            return text
    raise ValueError(f"{name} takes a file name, not {value!r}")


def _names(name, value, separator_free=True):
    """A str, or a list of str joined by commas (none holding a comma)."""
    if isinstance(value, str):
        items = [value]
    else:
        try:
            items = list(value)
        except TypeError:
            raise ValueError(f"{name} takes a str or a list of str, not {value!r}") from None
    if not items or not all(isinstance(item, str) and item for item in items):
        raise ValueError(f"{name} takes a str or a non-empty list of non-empty str, not {value!r}")
    if separator_free and len(items) > 1 and any("," in item for item in items):
        raise ValueError(f"{name}: an item of a list cannot hold a comma")
    return items


def _columns(value):
    if value is None:
        return list(DEFAULT_COLUMNS)
    items = _names("columns", value)
    if len(items) == 1:
        items = items[0].split(",")
    for item in items:
        if item not in TABLE_COLUMNS:
            raise ValueError(f"columns: unknown column {item!r} (from {', '.join(TABLE_COLUMNS)})")
    if len(set(items)) != len(items):
        raise ValueError("columns: a column given twice")
    return items


def _fit(value):
    if value not in ("em", "exact"):
        raise ValueError(f"fit takes 'em' or 'exact', not {value!r}")
    return value


def _estimator(value):
    if value not in ("haplotype", "genotype"):
        raise ValueError(f"estimator takes 'haplotype' or 'genotype', not {value!r}")
    return value


def _pairs_arguments(path, regions, window, min_r2, samples, targets, top, maf, max_missing, threads,
                     regions_file, samples_file, force_samples, include_ids, targets_file, anchors, columns,
                     header, output, index, fit="em", phased=False, estimator="haplotype"):
    args = []
    if isinstance(path, (str, os.PathLike)):
        files = [_path("path", path)]
    else:
        try:
            files = [_path("path", item) for item in path]
        except TypeError:
            raise ValueError(f"path takes a file name or a list of them, not {path!r}") from None
        if not files:
            raise ValueError("path: no file given")
    if regions is not None:
        args += ["--regions", ",".join(_names("regions", regions))]
    if regions_file is not None:
        args += ["--regions-file", _path("regions_file", regions_file)]
    args += ["--window", _whole("window", window, 1, _INT32_MAX)]
    args += ["--min-r2", _fraction("min_r2", min_r2, 0, 1)]
    args += ["--fit", _fit(fit)]
    args += ["--estimator", _estimator(estimator)]
    if not isinstance(phased, bool):
        raise ValueError(f"phased takes True or False, not {phased!r}")
    if phased:
        args.append("--phased")
    if samples is not None:
        args += ["--samples", ",".join(_names("samples", samples))]
    if samples_file is not None:
        args += ["--samples-file", _path("samples_file", samples_file)]
    if not isinstance(force_samples, bool):
        raise ValueError(f"force_samples takes True or False, not {force_samples!r}")
    if force_samples:
        args.append("--force-samples")
    if maf is not None:
        args += ["--maf", _fraction("maf", maf, 0, 0.5)]
    if max_missing is not None:
        args += ["--max-missing", _fraction("max_missing", max_missing, 0, 1)]
    if include_ids is not None:
        args += ["--include-ids", _path("include_ids", include_ids)]
    if targets is not None:
        for target in _names("targets", targets, separator_free=False):
            args.append("--target=" + target)
    if targets_file is not None:
        args += ["--targets-file", _path("targets_file", targets_file)]
    if top is not None:
        if targets is None and targets_file is None:
            raise ValueError("top works with targets or targets_file")
        args += ["--top", _whole("top", top, 1, _INT32_MAX)]
    if not isinstance(anchors, bool):
        raise ValueError(f"anchors takes True or False, not {anchors!r}")
    if anchors:
        args.append("--anchors")
    if threads is not None:
        args += ["--threads", _whole("threads", threads, 1, _MAX_THREADS)]
    chosen = _columns(columns)
    if estimator == "genotype":
        # The genotype estimator has no D: its table has no D columns.
        if columns is None:
            chosen = [name for name in chosen if name not in ("DPRIME", "D")]
        else:
            for name in ("DPRIME", "D"):
                if name in chosen:
                    raise ValueError(f"columns: the genotype estimator has no {name} column")
    if output is not None:
        args += ["--output", _path("output", output), "--columns", ",".join(chosen)]
        if not header:
            args.append("--no-header")
        if index:
            args.append("--index")
    elif index:
        raise ValueError("index works with output")
    # "--" ends the options: a file name may start with '-'.
    return args + ["--"] + files, chosen


def pairs(path, regions=None, window=100000, min_r2=0.05, samples=None, targets=None, top=None, maf=None,
          max_missing=None, threads=None, fit="em", phased=False, *, regions_file=None, samples_file=None,
          force_samples=False, include_ids=None, targets_file=None, anchors=False, columns=None, output=None,
          index=False, header=True, estimator="haplotype"):
    """LD between the variants of indexed VCF.gz/BCF files, as `hapld pairs` computes it.

    path: a file or a list of files (each read in turn). The keywords are the command's options:
    regions (-r; "chr20:1-500000" or a list), regions_file (-R), window (-w, bases), min_r2,
    fit ("em" or "exact": the haplotype frequencies by the EM or the likelihood's exact
    maximum), estimator ("haplotype", or "genotype": R is the correlation of ALT dosages, R2 its
    square, and the frame has no DPRIME or D), phased (a sample phased at both variants gives its two haplotypes), samples (-s; a list of names, or "^a,b" to leave them out), samples_file (-S),
    force_samples, maf, max_missing, include_ids (a file of IDs), targets (a list of ID or
    CHROM:POS, as --target), targets_file, top (with targets), anchors, threads (-t; default the
    cores the process may use), columns (--columns, a list).

    Returns a pandas.DataFrame of the table's columns: CHROM, ID, REF and ALT as categories
    (of str), POS_A and POS_B (int64, VCF POS), N_HAP (int64), R2, R, DPRIME, D, AF_A, AF_B (float64),
    a row per line the command prints, in its order. With output= the table goes to that file
    as the command writes it (header, index and columns too) and None is returned.
    """
    args, chosen = _pairs_arguments(path, regions, window, min_r2, samples, targets, top, maf, max_missing,
                                    threads, regions_file, samples_file, force_samples, include_ids,
                                    targets_file, anchors, columns, header, output, index, fit, phased,
                                    estimator)
    if output is not None:
        _hapld.pairs_file(args)
        return None
    return _pairs_frame(_hapld.pairs_rows(args, "D" in chosen), chosen)


def _categories(texts):
    """The distinct texts (sorted) and each text's number among them."""
    values, numbers = np.unique(np.array(texts, dtype=object), return_inverse=True)
    return pd.Index(values, dtype=object), numbers.astype(np.int32)


def _pairs_frame(rows, chosen):
    """The frame of the engine's arrays: a column per name, the texts as categories (each
    variant's text looked up by the row's variant number, not made again per row)."""
    # NumPy indexes by intp: converted once here, not at each column taken.
    a, b = rows["a"].astype(np.intp), rows["b"].astype(np.intp)
    texts = {}

    def variant_texts(key):
        if key not in texts:
            texts[key] = _categories(rows[key])
        return texts[key]

    def column(name):
        if name == "CHROM":
            return pd.Categorical.from_codes(rows["var_chrom"][a], categories=pd.Index(rows["chroms"], dtype=object))
        if name in ("POS_A", "POS_B"):
            return rows["var_pos"][a if name == "POS_A" else b]
        if name[:3] in ("ID_", "REF", "ALT"):
            field, side = name.split("_")
            categories, numbers = variant_texts("var_" + field.lower())
            return pd.Categorical.from_codes(numbers[a if side == "A" else b], categories=categories)
        if name in ("AF_A", "AF_B"):
            return rows["var_af"][a if name == "AF_A" else b]
        if name == "N_HAP":
            return rows["n_hap"].astype(np.int64)
        return rows[{"R2": "r2", "R": "r", "DPRIME": "dprime", "D": "d"}[name]]

    return pd.DataFrame({name: column(name) for name in chosen}, copy=False)


class _Feed:
    """The data of a file object, written on a thread of its own into a pipe whose reading end
    the run opens as /dev/fd/N."""

    def __init__(self, source):
        self.source = source
        self.read_end, self.write_end = os.pipe()
        self.failure = None
        self.thread = threading.Thread(target=self._write, daemon=True)

    def _write(self):
        try:
            with open(self.write_end, "wb", closefd=True) as pipe:
                while True:
                    chunk = self.source.read(1 << 20)
                    if not chunk:
                        break
                    pipe.write(chunk.encode() if isinstance(chunk, str) else chunk)
        except BrokenPipeError:
            pass  # the run stopped reading: its own failure says why
        except BaseException as error:  # raised in the caller once the run is over
            self.failure = error

    def __enter__(self):
        self.thread.start()
        return f"/dev/fd/{self.read_end}"

    def __exit__(self, *exc):
        os.close(self.read_end)
        self.thread.join()
        if self.failure is not None and exc[0] is None:
            raise self.failure


def stream(path_or_file, min_r2=0.05, threads=None, fit="em", *, output=None):
    """LD between the loci of a stream of genotype records, as `hapld stream` computes it.

    path_or_file: a file name (plain text, gzip or BGZF; "-" is standard input), or a file
    object open for reading (text or binary), read to its end. min_r2, fit ("em" or "exact")
    and threads (default the cores the process may use) are the command's options.

    Returns a pandas.DataFrame of the command's columns PARTITION, GROUP, POS_A, POS_B, N_HAP
    (int64) and R2, R, DPRIME (float64), a row per line of its table, in its order. With
    output= the table goes to that file as the command writes it and None is returned.
    """
    args = ["--min-r2", _fraction("min_r2", min_r2, 0, 1), "--fit", _fit(fit)]
    if threads is not None:
        args += ["--threads", _whole("threads", threads, 1, _MAX_THREADS)]
    if output is not None:
        args += ["--output", _path("output", output)]
    if isinstance(path_or_file, (str, os.PathLike)):
        source = None
        args += ["--", _path("path_or_file", path_or_file)]
    elif hasattr(path_or_file, "read"):
        source = path_or_file
    else:
        raise ValueError(f"path_or_file takes a file name or a file object, not {path_or_file!r}")

    def run(args):
        if output is not None:
            return _hapld.stream_file(args)
        return _hapld.stream_rows(args)

    if source is None:
        rows = run(args)
    else:
        with _Feed(source) as name:
            rows = run(args + ["--", name])
    if output is not None:
        return None
    frame = {
        "PARTITION": rows["partition"].astype(np.int64),
        "GROUP": rows["group"].astype(np.int64),
        "POS_A": rows["pos_a"].astype(np.int64),
        "POS_B": rows["pos_b"].astype(np.int64),
        "N_HAP": rows["n_hap"].astype(np.int64),
        "R2": rows["r2"],
        "R": rows["r"],
        "DPRIME": rows["dprime"],
    }
    return pd.DataFrame(frame, copy=False)
