# Settings of the Windows (i686 mingw-w64) build (being written).
