"""hapld: exact pairwise linkage disequilibrium, the engine of the `hapld` commands in Python.

    import hapld
    ld = hapld.pairs("in.bcf", regions="chr20:1-2000000", window=50000)   # a pandas.DataFrame
    hapld.pairs("in.bcf", output="chr20.ld.gz", index=True)               # the command's file
    r, variants = hapld.matrix("in.bcf", "chr20:1000000-1500000")          # a numpy.ndarray, a frame
    kept, removed = hapld.prune("in.bcf", r2=0.2)                          # two lists of IDs
    curve = hapld.decay("in.bcf", max_distance=100000, bin=500)            # a frame of bins
    clumps = hapld.clump("in.bcf", "gwas.txt")                             # a frame of clumps

The numbers are the command's: `hapld pairs` with the same options prints the same pairs, in
the same order, its six decimals those of the frame's doubles; `hapld matrix` writes the matrix
`hapld.matrix` returns, bit for bit. A failure of the run raises
hapld.Error with the command's message (and .status, its exit status); an argument of the
wrong kind or out of range, or options the command refuses together, raise ValueError before
anything runs. Ctrl-C stops a run.

Results larger than memory are the command's job: give `output=` and the table is written to
that file (BGZF for .gz/.bgz), as `hapld pairs -o` writes it.
"""

import inspect
import numbers
import os
import tempfile
import threading

import numpy as np
import pandas as pd

from . import _hapld
from ._hapld import Error

__all__ = ["pairs", "stream", "matrix", "decay", "prune", "clump", "Error", "TABLE_COLUMNS", "DEFAULT_COLUMNS", "STREAM_COLUMNS",
           "VARIANT_COLUMNS"]

TABLE_COLUMNS = ("CHROM", "POS_A", "ID_A", "REF_A", "ALT_A", "POS_B", "ID_B", "REF_B", "ALT_B",
                 "N_HAP", "R2", "R", "DPRIME", "D", "AF_A", "AF_B")
DEFAULT_COLUMNS = TABLE_COLUMNS[:13]
STREAM_COLUMNS = ("PARTITION", "GROUP", "POS_A", "POS_B", "N_HAP", "R2", "R", "DPRIME")
VARIANT_COLUMNS = ("CHROM", "POS", "ID", "REF", "ALT", "AF", "N_TYPED")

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


def _choice(name, value, choices):
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{name} takes {', '.join(map(repr, choices[:-1]))} or {choices[-1]!r}, not {value!r}")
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
    return _pairs_frame(_hapld.pairs_columns(args, chosen, 0 if threads is None else int(threads)), chosen)


# Codes already checked (the engine's, each within its categories) are taken as they are:
# pandas from 2.1 on skips the check when asked, earlier ones through the fast path.
if "validate" in inspect.signature(pd.Categorical.from_codes).parameters:
    def _categorical(codes, dtype):
        return pd.Categorical.from_codes(codes, dtype=dtype, validate=False)
else:
    def _categorical(codes, dtype):
        return pd.Categorical(codes, dtype=dtype, fastpath=True)


def _pairs_frame(columns, chosen):
    """The frame of the engine's columns: the texts as categories, one dtype for a field's two
    columns (ID_A and ID_B share ID's)."""
    values, categories = columns["values"], columns["categories"]
    dtypes = {}

    def column(name):
        field = "CHROM" if name == "CHROM" else name[:-2] if name[:3] in ("ID_", "REF", "ALT") else None
        if field is None:
            return values[name]
        if field not in dtypes:
            dtypes[field] = pd.CategoricalDtype(pd.Index(categories[field], dtype=object))
        return _categorical(values[name], dtypes[field])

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


def _dtype(value):
    # np.dtype(None) is float64: None is refused here, not read as the default.
    try:
        chosen = None if value is None or isinstance(value, bool) else np.dtype(value)
    except TypeError:
        chosen = None
    if chosen is None or chosen.type not in (np.float64, np.float32):
        raise ValueError(f"dtype takes 'float64' or 'float32', not {value!r}")
    return chosen


def matrix(path, region=None, stat="r", estimator="haplotype", fit="em", samples=None, maf=None,
           max_missing=None, threads=None, include_ids=None, max_loci=None, dtype="float64", phased=False, *,
           samples_file=None, force_samples=False):
    """The square LD matrix of the loci of a region of an indexed VCF.gz/BCF file, as
    `hapld matrix` computes it.

    region: "chr20:1000000-1500000" or a list of them (the command's -r/--regions, read in
    order); include_ids: a file of IDs, one a line (in place of region, or beside it). The other
    keywords are the command's options: stat ("r", signed, "r2", "dprime", signed, or "d"),
    estimator ("haplotype", the EM's statistics as hapld.pairs gives them, or "genotype": r of
    the ALT dosages, a missing dosage at the locus's mean, so that the r matrix is a correlation
    matrix; no "dprime" or "d"), fit ("em" or "exact", the haplotype estimator's), phased (a
    sample phased at both loci gives its two haplotypes, as in hapld.pairs), samples
    (a list of names, or "^a,b" to leave them out), samples_file, force_samples, maf,
    max_missing, threads (default: the cores the process may use), max_loci (more loci are
    refused, with the memory the matrix would take; the command's default 50000), dtype
    (float64, or float32: each value rounded once).

    Returns (r, variants): r a numpy.ndarray of n × n (C order) holding the values of
    `hapld matrix ... --format npy` bit for bit (1 on the diagonal but for "d", nan where a
    pair is typed at both loci in fewer than 20 samples); variants a pandas.DataFrame of its rows
    (and columns) in order, PREFIX.vars' columns: CHROM (category), POS (int64, VCF POS), ID,
    REF, ALT (str; ALT the counted allele), AF (float64, the ALT frequency over the typed
    samples) and N_TYPED (int64).
    """
    args = ["--stat", _choice("stat", stat, ("r", "r2", "dprime", "d")), "--estimator", _estimator(estimator),
            "--fit", _fit(fit)]
    if not isinstance(phased, bool):
        raise ValueError(f"phased takes True or False, not {phased!r}")
    if phased:
        args.append("--phased")
    if region is not None:
        args += ["--regions", ",".join(_names("region", region))]
    if include_ids is not None:
        args += ["--include-ids", _path("include_ids", include_ids)]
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
    if threads is not None:
        args += ["--threads", _whole("threads", threads, 1, _MAX_THREADS)]
    if max_loci is not None:
        args += ["--max-loci", _whole("max_loci", max_loci, 1, _INT32_MAX)]
    float32 = _dtype(dtype) == np.float32
    # As the .npy file of that dtype: the size --max-loci names is the array's.
    args += ["--format", "npy", "--dtype", "float32" if float32 else "float64"]
    args += ["--", _path("path", path)]
    values = _hapld.matrix_values(args, float32)
    variants = pd.DataFrame({
        "CHROM": pd.Categorical.from_codes(values["chrom"], categories=pd.Index(values["chroms"], dtype=object)),
        "POS": values["pos"],
        "ID": pd.Series(values["id"], dtype=object),
        "REF": pd.Series(values["ref"], dtype=object),
        "ALT": pd.Series(values["alt"], dtype=object),
        "AF": values["af"],
        "N_TYPED": values["typed"].astype(np.int64),
    }, copy=False)
    return values["matrix"], variants


def stream(path_or_file, min_r2=0.05, threads=None, fit="em", *, output=None, estimator="haplotype"):
    """LD between the loci of a stream of genotype records, as `hapld stream` computes it.

    path_or_file: a file name (plain text, gzip or BGZF; "-" is standard input), or a file
    object open for reading (text or binary), read to its end. min_r2, fit ("em" or "exact"),
    estimator ("haplotype", or "genotype": R is the correlation of ALT dosages, R2 its square,
    and there is no DPRIME) and threads (default the cores the process may use) are the
    command's options.

    Returns a pandas.DataFrame of the command's columns PARTITION, GROUP, POS_A, POS_B, N_HAP
    (int64) and R2, R, DPRIME (float64; no DPRIME for the genotype estimator), a row per line
    of its table, in its order. With output= the table goes to that file as the command writes
    it and None is returned.
    """
    args = ["--min-r2", _fraction("min_r2", min_r2, 0, 1), "--fit", _fit(fit), "--estimator", _estimator(estimator)]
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
    }
    if estimator != "genotype":  # the genotype estimator has no D
        frame["DPRIME"] = rows["dprime"]
    return pd.DataFrame(frame, copy=False)


# hapld decay, prune and clump: their outputs are small (bins, ID lists, clumps), so the
# command's own run writes its files into a private temporary directory, read back here.

def _flag(name, value):
    if not isinstance(value, bool):
        raise ValueError(f"{name} takes True or False, not {value!r}")
    return value


def _files(path):
    if isinstance(path, (str, os.PathLike)):
        return [_path("path", path)]
    try:
        files = [_path("path", item) for item in path]
    except TypeError:
        raise ValueError(f"path takes a file name or a list of them, not {path!r}") from None
    if not files:
        raise ValueError("path: no file given")
    return files


def _intake_arguments(regions, regions_file, samples, samples_file, force_samples, maf, max_missing, threads,
                      estimator, fit, phased):
    """The intake options the three commands share with `hapld pairs`."""
    args = ["--estimator", _estimator(estimator), "--fit", _fit(fit)]
    if _flag("phased", phased):
        args.append("--phased")
    if regions is not None:
        args += ["--regions", ",".join(_names("regions", regions))]
    if regions_file is not None:
        args += ["--regions-file", _path("regions_file", regions_file)]
    if samples is not None:
        args += ["--samples", ",".join(_names("samples", samples))]
    if samples_file is not None:
        args += ["--samples-file", _path("samples_file", samples_file)]
    if _flag("force_samples", force_samples):
        args.append("--force-samples")
    if maf is not None:
        args += ["--maf", _fraction("maf", maf, 0, 0.5)]
    if max_missing is not None:
        args += ["--max-missing", _fraction("max_missing", max_missing, 0, 1)]
    if threads is not None:
        args += ["--threads", _whole("threads", threads, 1, _MAX_THREADS)]
    return args


def _table(path, dtypes):
    """A table the command wrote (a header line starting "#"), its columns typed; NA as nan, and
    each number read as the double its text names (pandas' default parser may miss by an ulp)."""
    frame = pd.read_csv(path, sep="\t", dtype={f"#{name}" if k == 0 else name: kind
                                               for k, (name, kind) in enumerate(dtypes.items())},
                        na_values=["NA"], keep_default_na=False, float_precision="round_trip")
    frame.columns = list(dtypes)
    return frame


DECAY_COLUMNS = ("GROUP", "CHROM", "DIST_FROM", "DIST_TO", "PAIRS", "MEAN_R2", "MEAN_DPRIME")
CLUMP_COLUMNS = ("CHROM", "POS", "ID", "P", "TOTAL", "MEMBERS")


def decay(path, regions=None, max_distance=None, bin=None, bins=None, groups=None, group_col=None, with_all=False,
          samples=None, maf=None, max_missing=None, threads=None, estimator="haplotype", fit="em", phased=False, *,
          regions_file=None, samples_file=None, force_samples=False, include_ids=None):
    """LD against distance, summed into bins, as `hapld decay` computes it.

    path: a file or a list of files. The keywords are the command's options: max_distance
    (None: the command's 500000) and bin (None: 1000), or bins (the edges, a list of whole
    numbers, in place of both), groups (the file of samples and their groups), group_col (a
    column number from 2 or a header's name), with_all, and the intake of hapld.pairs
    (regions, regions_file, samples, samples_file, force_samples, maf, max_missing,
    include_ids, estimator, fit, phased, threads).

    Returns a pandas.DataFrame of the command's table: GROUP, CHROM (str), DIST_FROM, DIST_TO,
    PAIRS (int64), MEAN_R2, MEAN_DPRIME (float64, the six decimals the command writes; nan for
    NA: a bin without pairs, or MEAN_DPRIME of the genotype estimator).
    """
    args = _intake_arguments(regions, regions_file, samples, samples_file, force_samples, maf, max_missing,
                             threads, estimator, fit, phased)
    if max_distance is not None:
        args += ["--max-distance", _whole("max_distance", max_distance, 1, _INT32_MAX)]
    if bin is not None:
        args += ["--bin", _whole("bin", bin, 1, _INT32_MAX)]
    if bins is not None:
        if isinstance(bins, (str, bytes)):
            raise ValueError(f"bins takes a list of whole numbers, not {bins!r}")
        try:
            edges = [_whole("bins", edge, 0, _INT32_MAX) for edge in bins]
        except TypeError:
            raise ValueError(f"bins takes a list of whole numbers, not {bins!r}") from None
        args += ["--bins", ",".join(edges)]
    if groups is not None:
        args += ["--groups", _path("groups", groups)]
    if group_col is not None:
        if isinstance(group_col, str):
            args += ["--group-col", group_col]
        else:
            args += ["--group-col", _whole("group_col", group_col, 2, _INT32_MAX)]
    if _flag("with_all", with_all):
        args.append("--with-all")
    if include_ids is not None:
        args += ["--include-ids", _path("include_ids", include_ids)]
    files = _files(path)
    with tempfile.TemporaryDirectory(prefix="hapld-decay-") as room:
        out = os.path.join(room, "decay.tsv")
        _hapld.walk_file("decay", args + ["--output", out, "--"] + files)
        return _table(out, {"GROUP": str, "CHROM": str, "DIST_FROM": np.int64, "DIST_TO": np.int64,
                            "PAIRS": np.int64, "MEAN_R2": np.float64, "MEAN_DPRIME": np.float64})


def _lines(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        return text.read().splitlines()


def prune(path, regions=None, window=500000, r2=0.2, prefer="position", samples=None, maf=None, max_missing=None,
          threads=None, estimator="haplotype", fit="em", phased=False, *, regions_file=None, samples_file=None,
          force_samples=False):
    """The loci left when no two within the window are in LD, as `hapld prune` walks them.

    The keywords are the command's options: window (-w, bases), r2 (the r² at which a locus
    is pruned), prefer ("position" or "maf"), and the intake of hapld.pairs (regions,
    regions_file, samples, samples_file, force_samples, maf, max_missing, estimator, fit,
    phased, threads: over the regions).

    Returns (kept, removed): two lists of str, PREFIX.prune.in and PREFIX.prune.out, the IDs
    (CHROM:POS:REF:ALT for a locus without one) in the file's order. The command's summary
    line goes to standard error.
    """
    args = _intake_arguments(regions, regions_file, samples, samples_file, force_samples, maf, max_missing,
                             threads, estimator, fit, phased)
    args += ["--window", _whole("window", window, 1, _INT32_MAX), "--r2", _fraction("r2", r2, 0, 1),
             "--prefer", _choice("prefer", prefer, ("position", "maf"))]
    with tempfile.TemporaryDirectory(prefix="hapld-prune-") as room:
        prefix = os.path.join(room, "walk")
        _hapld.walk_file("prune", args + ["--output", prefix, "--", _path("path", path)])
        return _lines(prefix + ".prune.in"), _lines(prefix + ".prune.out")


def clump(path, sumstats, regions=None, p1=1e-4, p2=0.01, r2=0.5, window=250000, id_col=None, p_col="P",
          samples=None, maf=None, max_missing=None, threads=None, estimator="haplotype", fit="em", phased=False, *,
          regions_file=None, samples_file=None, force_samples=False):
    """GWAS hits grouped around their strongest signal by LD, as `hapld clump` groups them.

    sumstats: the table's file (a header, columns separated by spaces or tabs), or a
    pandas.DataFrame, written as such a table for the run. The keywords are the command's
    options: p1, p2, r2, window, id_col (None: ID, else SNP), p_col, and the intake of
    hapld.pairs (regions, regions_file, samples, samples_file, force_samples, maf, max_missing,
    estimator, fit, phased, threads: over the regions).

    Returns a pandas.DataFrame of the command's table, by ascending P: CHROM, ID (str), POS,
    TOTAL (int64), P (float64), MEMBERS (a list of str per clump, in position order; [] for
    none, the command's '.').
    """
    args = _intake_arguments(regions, regions_file, samples, samples_file, force_samples, maf, max_missing,
                             threads, estimator, fit, phased)
    args += ["--p1", _fraction("p1", p1, 0, 1), "--p2", _fraction("p2", p2, 0, 1), "--r2", _fraction("r2", r2, 0, 1),
             "--window", _whole("window", window, 1, _INT32_MAX)]
    for name, column in (("id_col", id_col), ("p_col", p_col)):
        if column is None and name == "id_col":
            continue
        if not isinstance(column, str) or not column:
            raise ValueError(f"{name} takes a column's name, not {column!r}")
        args += ["--" + name.replace("_", "-"), column]
    frame = sumstats if isinstance(sumstats, pd.DataFrame) else None
    table = None if frame is not None else _path("sumstats", sumstats)
    with tempfile.TemporaryDirectory(prefix="hapld-clump-") as room:
        if frame is not None:
            table = os.path.join(room, "sumstats.tsv")
            frame.to_csv(table, sep="\t", index=False)
        out = os.path.join(room, "clumps.tsv")
        _hapld.walk_file("clump", args + ["--sumstats", table, "--output", out, "--", _path("path", path)])
        clumps = _table(out, {"CHROM": str, "POS": np.int64, "ID": str, "P": np.float64, "TOTAL": np.int64,
                              "MEMBERS": str})
    clumps["MEMBERS"] = [[] if members == "." else members.split(",") for members in clumps["MEMBERS"]]
    return clumps
