// Compiles tests/support/precompiled.h once; the test programs reuse the result.
