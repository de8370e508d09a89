# Writes the bytes of the ICC profile PROFILE as a C++ array into OUTPUT.
file(READ ${PROFILE} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
file(WRITE ${OUTPUT}
     "// Generated from ${PROFILE}: the sRGB profile of PDF/A output intents.\n"
     "#include <cstddef>\n\n"
     "namespace engine::export_detail {\n"
     "extern const unsigned char kSrgbProfile[] = {\n    ${bytes}\n};\n"
     "extern const std::size_t kSrgbProfileSize = sizeof kSrgbProfile;\n"
     "} // namespace engine::export_detail\n")
