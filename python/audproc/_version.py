# The package's version is the library's (project() in CMakeLists.txt); the
# build refuses to run when the two differ.
__version__ = "2.1.4"
