"""Where the seed scripts put the fuzz targets' seeds: one folder per target
under fuzz/corpus/, one file per seed."""

import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(folder, seeds):
    path = os.path.join(ROOT, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as seed:
            seed.write(data)
