# Every outside library the project builds against, found once for all folders.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport)
if(TAVORA_TESTS)
    find_package(GTest REQUIRED)
    find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium) # release signatures
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd) # delta updates
pkg_check_modules(DIVSUFSORT REQUIRED IMPORTED_TARGET libdivsufsort) # delta patches (publisher)
pkg_check_modules(HARFBUZZ_SUBSET REQUIRED IMPORTED_TARGET harfbuzz-subset) # PDF font subsets
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate) # PDF streams
find_library(ZINT_LIBRARY zint REQUIRED)
find_path(ZINT_INCLUDE_DIR zint.h REQUIRED)
find_library(XLSXWRITER_LIBRARY xlsxwriter REQUIRED)
find_path(XLSXWRITER_INCLUDE_DIR xlsxwriter.h REQUIRED)
if(TAVORA_BENCH)
    find_package(benchmark REQUIRED)
endif()
include(GoogleTest)
