// The source the tests' precompiled header is built beside; it holds nothing of its own.
