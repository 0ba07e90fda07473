// Compiles src-core/precompiled.h once; the core's components reuse the result.
