#!/usr/bin/env python3
"""hello.py: the hello door in Python, through the kit's C interface and ctypes."""
import ctypes
import ctypes.util
import os
import sys

# VUDUDA_LIBRARY names the library where it is not on the loader's path.
kit = ctypes.CDLL(os.environ.get("VUDUDA_LIBRARY")
                  or ctypes.util.find_library("vududa") or "libvududa.so.2")
kit.vududa_start.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p),
                             ctypes.c_char_p, ctypes.c_char_p]
kit.vududa_node.restype = ctypes.c_long


def write_plain_line(text):
    """The caller's text goes plain: no code in it acts."""
    kit.vududa_write_plain_line(text.encode("cp437", "replace"))


args = [a.encode() for a in sys.argv]
argv = (ctypes.c_char_p * len(args))(*args)
if kit.vududa_start(len(args), argv, b"hello-py", b"1.0") != 0:
    sys.exit(1)
name = ctypes.create_string_buffer(31)
kit.vududa_caller_name(name, len(name))
kit.vududa_clear_screen()
kit.vududa_set_color(14)
write_plain_line("Hello, " + name.value.decode("cp437") + "!")
kit.vududa_set_color(7)
write_plain_line("You have %d minutes left on node %d."
                 % (kit.vududa_time_left(), kit.vududa_node()))
kit.vududa_write(b"|11Press any key...|07")
kit.vududa_get_key()
kit.vududa_new_line()
kit.vududa_exit(0)
