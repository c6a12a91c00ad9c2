#pragma once
// hubcat's offline modes: turn JSON lines into frames and frames into JSON lines, with the same
// codec the application uses on its hub connection.

#include <iosfwd>

namespace copier::hubcat {

// --encode: JSON texts, one a line, from `in`; each written to `out` as one frame. Blank lines
// are skipped. Returns 0, or 1 after printing the codec's message on `err` (the frames of the
// lines before it are written).
int run_encode(std::istream& in, std::ostream& out, std::ostream& err);

// --decode: frames read from `in`; each body's value written to `out` as one compact JSON line.
// A clean end on a frame boundary returns 0; a codec failure prints its message on `err` and
// returns 1.
int run_decode(std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace copier::hubcat
