"""Closes its standard input at once, then waits to be stopped."""
import os
import time

os.close(0)
print("input closed", flush=True)
while True:
    time.sleep(1)
