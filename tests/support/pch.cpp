// The translation unit that the tests' precompiled headers are made from
// (tests/CMakeLists.txt); it holds nothing of its own.
