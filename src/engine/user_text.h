#pragma once
// Texts the trader reads (notices) are written in English here and translated by the window.
// QT_TRANSLATE_NOOP marks them for Qt's translation tools, which read the sources as text; the
// engine, which has no Qt, gets the English text from it unchanged. Every such text uses the
// context "Notice" (written out: the tools read literals only). A text with values in it
// travels as its English source with %1, %2, ... and the values, so that the window translates
// the source and fills in the values.

#include <string>
#include <string_view>
#include <vector>

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace copier::engine {

struct UserText {
    std::string source;             // English, with %1, %2, ... for the values
    std::vector<std::string> args;  // the values, in order

    // The source with its values filled in.
    std::string text() const;
    bool operator==(const UserText&) const = default;
};

// `source` with each %N (N from 1 to 9) replaced by args[N-1]; a %N with no value stays as it is.
std::string fill_text(std::string_view source, const std::vector<std::string>& args);

}  // namespace copier::engine
