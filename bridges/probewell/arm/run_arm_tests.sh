#!/bin/sh
# Runs the ARM build's tests of ProbewellARM under qemu-arm (user mode, with
# the cross toolchain's libraries as the ARM root). Exit 77: skipped.
tests=$1
if ! command -v qemu-arm >/dev/null 2>&1; then
  echo "SKIPPED: qemu-arm is not installed (package qemu-user); the ARM tests of ProbewellARM did not run"
  exit 77
fi
if [ ! -x "$tests" ]; then
  echo "SKIPPED: no ARM build of the tests ($tests); is g++-arm-linux-gnueabihf installed?"
  exit 77
fi
exec qemu-arm -L /usr/arm-linux-gnueabihf "$tests"
