#include "codec_modes.h"

#include <exception>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "core/json.h"
#include "transport/frame_codec.h"

namespace copier::hubcat {

namespace {

bool is_blank(const std::string& line) {
    return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

int fail(std::ostream& out, std::ostream& err, const std::exception& e) {
    out.flush();  // what was done before the failure reaches its reader first
    err << e.what() << '\n';
    err.flush();
    return 1;
}

}  // namespace

int run_encode(std::istream& in, std::ostream& out, std::ostream& err) {
    std::string line;
    while (std::getline(in, line)) {
        if (is_blank(line)) continue;
        try {
            const std::string frame = transport::encode_frame(json::parse(line));
            // Flushed per frame so that hubcat can feed a live connection line by line.
            out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
            out.flush();
        } catch (const std::exception& e) {
            return fail(out, err, e);
        }
    }
    return 0;
}

int run_decode(std::istream& in, std::ostream& out, std::ostream& err) {
    // A read returns only once it has all it asked for or the input has ended, which is what a
    // frame reader wants from a pipe fed piece by piece.
    const transport::ReadSome read_in = [&in](char* buf, std::size_t n) {
        in.read(buf, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in.gcount());
    };
    for (;;) {
        std::optional<json::Json> value;
        try {
            value = transport::read_frame_or_eof(read_in);
        } catch (const std::exception& e) {
            return fail(out, err, e);
        }
        if (!value) return 0;
        std::string line = json::dump_compact(*value);
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.flush();
    }
}

}  // namespace copier::hubcat
