"""What converting a list of a million numbers costs when a call takes them: Python floats, numpy float32 and
int64 scalars (whose kind the frame asks the numbers module, once per run of items of one type), and a numpy
array (read from its buffer), as a vector (`vector_IdE(list)`) and as nested lists (`matrix_IdE`, 1,000 x
1,000). Median (and range) of repeated runs, interleaved, and each kind's median and minimum over those of
Python floats. Run after
building the modules:

    PYTHONPATH=build/python /usr/bin/python3 bench/python_number_conversion.py [repetitions]
"""
import statistics
import sys
import time

import numpy as np

from qavrekmodules import Vectorization

COUNT = 1_000_000


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    values = np.random.default_rng(7).uniform(-1.0, 1.0, COUNT)
    kinds = {
        "float": values.tolist(),
        "np.float32": list(values.astype(np.float32)),
        "np.int64": list((values * 1000).astype(np.int64)),
    }
    forms = {"vector_IdE(list)": lambda items: Vectorization.vector_IdE(items),
             "matrix_IdE(nested lists)": lambda items: Vectorization.matrix_IdE(
                 [items[i:i + 1000] for i in range(0, COUNT, 1000)])}
    print(f"{'conversion':40} {'median':>8} {'min':>8} {'max':>8} {'/float':>7} {'(min)':>7}  (s, {repetitions} "
          "interleaved runs)")
    for form, call in forms.items():
        times = {kind: [] for kind in kinds}
        for _ in range(repetitions):
            for kind, items in kinds.items():
                start = time.perf_counter()
                call(items)
                times[kind].append(time.perf_counter() - start)
        for kind, taken in times.items():
            median, least = statistics.median(taken), min(taken)
            print(f"{form + ', ' + kind:40} {median:8.3f} {least:8.3f} {max(taken):8.3f} "
                  f"{median / statistics.median(times['float']):7.2f} {least / min(times['float']):7.2f}")
    taken = []
    for _ in range(repetitions):
        start = time.perf_counter()
        Vectorization.vector_IdE(values)
        taken.append(time.perf_counter() - start)
    print(f"{'vector_IdE(array)':40} {statistics.median(taken):8.4f} {min(taken):8.4f} {max(taken):8.4f}")


if __name__ == "__main__":
    main()
