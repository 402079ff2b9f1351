#!/bin/sh
# The ARM library may need libc and the loader, nothing else. Exit 77: skipped.
lib=$1
if [ ! -f "$lib" ]; then
  echo "SKIPPED: no ARM build ($lib); is g++-arm-linux-gnueabihf installed?"
  exit 77
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $needed"
readelf -h "$lib" | grep -q 'Machine:.*ARM' || { echo "not an ARM library"; exit 1; }
for n in $needed; do
  case "$n" in
    libc.so.6|ld-linux-armhf.so.3) ;;
    *) echo "unexpected dependency: $n"; exit 1 ;;
  esac
done
