// Builds the libraries' shared precompiled header.
