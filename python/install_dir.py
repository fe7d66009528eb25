"""Prints where the varnel package goes under an install prefix.

The running interpreter's own site-packages folder when one lies directly
under the prefix (PREFIX/lib/...: /usr/local/lib/python3.11/dist-packages
for /usr/local with Debian's python3), so the installed package imports
without PYTHONPATH; otherwise PREFIX/lib/pythonX.Y/site-packages.
Usage: python3 install_dir.py PREFIX
"""

import os
import site
import sys
import sysconfig


def install_dir(prefix):
    prefix = os.path.normpath(os.path.abspath(prefix))
    for path in site.getsitepackages():
        path = os.path.normpath(path)
        if path.startswith(os.path.join(prefix, "lib") + os.sep):
            return path
    return sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: install_dir.py PREFIX")
    print(install_dir(sys.argv[1]))
