"""A reader of ALT dosages from a VCF.gz's GT calls in plain Python and NumPy, apart from the
engine: what a notebook would write to feed numpy.corrcoef (the correlation scikit-allel's
rogers_huff_r takes). Used by the tests and by bench/python_matrix."""

import gzip

import numpy as np

_ZERO = ord("0")


def read_dosages(path, most=None):
    """(ids, positions, dosages): the IDs and POS of the biallelic records of `path` whose calls are all typed
    diploid 0/1 GTs ("0|1", "1/1", ...; FORMAT GT alone) with at least one ALT, in order, and
    their ALT dosages as a loci × samples int8 array. Other records are skipped. Stops after
    `most` records kept."""
    ids, positions, rows = [], [], []
    with gzip.open(path, "rb") as vcf:
        for line in vcf:
            if line.startswith(b"#"):
                continue
            fields = line.split(b"\t", 9)
            if b"," in fields[4] or fields[8] != b"GT":
                continue
            calls = np.frombuffer(fields[9], dtype=np.uint8)
            if len(calls) % 4:
                continue  # a call of other than three characters
            calls = calls.reshape(-1, 4)
            alleles = calls[:, [0, 2]].astype(np.int16) - _ZERO
            if alleles.min() < 0 or alleles.max() > 1:
                continue  # a missing call
            dosage = alleles.sum(axis=1).astype(np.int8)
            if not dosage.any():
                continue  # no ALT carried: not a locus
            ids.append(fields[2].decode())
            positions.append(int(fields[1]))
            rows.append(dosage)
            if most is not None and len(rows) == most:
                break
    return ids, positions, np.array(rows, dtype=np.int8).reshape(len(rows), -1)
