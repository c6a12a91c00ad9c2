#pragma once
// Where the checkout and the build's programs are, as the test programs see them (under Wine the
// host's root is drive Z:). They live in one source that the build generates, not on each test's
// compile line, so that a test's object is the same in every clone of the repository and the
// compiler cache serves it to all of them.

namespace copier::testutil {

const char* source_dir();    // the checkout
const char* testdata_dir();  // tests/testdata in it
const char* bin_dir();       // the build's programs

}  // namespace copier::testutil

#define COPIER_SOURCE_DIR (::copier::testutil::source_dir())
#define COPIER_TESTDATA_DIR (::copier::testutil::testdata_dir())
#define COPIER_BIN_DIR (::copier::testutil::bin_dir())
