// The unit that makes the test binaries' precompiled header.
