// What a PDF is written for beyond the screen and the printer: archives (PDF/A-2b), screen
// readers (a tagged structure) and auditors (a signature). The default writes the plain file.
#pragma once

#include "platform/text/secret.h"

#include <string>

namespace engine {

struct PdfOptions {
    // PDF/A-2b: XMP metadata, an sRGB output intent, no transparency, a document /ID. Implies
    // `tagged`.
    bool archive = false;
    // A structure tree in reading order, alternative texts, artifacts, /Lang.
    bool tagged = false;
    // The language of the texts for screen readers (BCP 47); empty: the template's default.
    std::string language;
    // A PKCS#12 file (key and certificate) to sign the file with; empty: not signed.
    std::string signingKeyPath;
    std::string signingPassword; // wiped when the options go

    bool tags() const { return tagged || archive; }
    bool signs() const { return !signingKeyPath.empty(); }

    PdfOptions() = default;
    PdfOptions(const PdfOptions&) = default;
    PdfOptions& operator=(const PdfOptions&) = default;
    ~PdfOptions() { platform::wipeSecret(signingPassword); }
};

} // namespace engine
