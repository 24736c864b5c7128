#!/usr/bin/env bash
# i386 (-m32) under valgrind's memcheck: the same tests as stage 70.
exec bash "$(dirname "$0")/70-valgrind.sh" i386
