# Install rules and package files of the library (being written).
