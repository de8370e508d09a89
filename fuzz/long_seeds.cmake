# Long inputs for the fuzz targets, written at configure time into long-seeds/<target>/ of the
# build folder (too large to keep in git): operator chains and texts as long as a stored template
# allows, and arrays and section lists of tens of thousands of entries. Each stays below 1 MiB,
# the longest input libFuzzer reads whole by default. These are the shapes that
# once crashed a host (a recursion in the chain's length) or stalled it (a step in the square of
# an array's length); the fuzz runs start from them with a 1 MiB stack and a time limit per input.
set(TAVORA_LONG_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/long-seeds)

# Writes one seed. (One quoted content argument: CMake would not split a list of pieces holding
# "[" where one expects.)
function(tavora_long_seed target name content)
    file(WRITE ${TAVORA_LONG_SEEDS}/${target}/${name} "${content}")
endfunction()

# `count` copies of `item`, separated by `separator`.
function(tavora_repeat out item separator count)
    math(EXPR rest "${count} - 1")
    string(REPEAT "${separator}${item}" ${rest} tail)
    set(${out} "${item}${tail}" PARENT_SCOPE)
endfunction()

# Expressions: a chain of 20,000 operands for every binary operator, one mixing all levels, a
# text of 1,000,000 bytes, a name of 100,000 letters, and texts with 30,000 [expression] parts.
set(operators "+" " - " "*" "/" "&" "=" "<>" "<" ">" "<=" ">=" " AND " " OR " " DIV " " MOD ")
set(index 0)
foreach(operator IN LISTS operators)
    tavora_repeat(chain "1" "${operator}" 20000)
    tavora_long_seed(fuzz_expression chain-${index}.txt "${chain}")
    math(EXPR index "${index} + 1")
endforeach()
tavora_repeat(chain "'ab'" "&" 20000)
tavora_long_seed(fuzz_expression chain-texts.txt "${chain}")
tavora_repeat(chain "1 + 2 * 3 = 7" " AND " 5000)
tavora_long_seed(fuzz_expression chain-mixed.txt "${chain}")
string(REPEAT "x" 1000000 text)
tavora_long_seed(fuzz_expression long-text.txt "'${text}'")
string(REPEAT "a" 100000 text)
tavora_long_seed(fuzz_expression long-name.txt "${text}")
tavora_repeat(parts "[1]" " " 30000)
tavora_long_seed(fuzz_expression text-parts.txt "${parts}")
string(REPEAT "[" 30000 text)
tavora_long_seed(fuzz_expression text-open-brackets.txt "${text}")

# Templates: one array of 110,000 small objects (refused after reading), 5,000 valid objects, and
# 20,000 pages (more than a template may have).
set(head "{\"format\": \"tavora-report\", \"version\": 1, \"name\": \"\", \"pages\": ")
tavora_repeat(objects "{\"a\": 1}" "," 110000)
tavora_long_seed(fuzz_template array-of-small-objects.json "${head}[{\"objects\": [${objects}]}]}")
tavora_repeat(objects "{\"kind\": \"text\", \"text\": \"[1+1]\"}" "," 5000)
tavora_long_seed(fuzz_template many-objects.json "${head}[{\"objects\": [${objects}]}]}")
tavora_repeat(pages "{}" "," 20000)
tavora_long_seed(fuzz_template many-pages.json "${head}[${pages}]}")

# Prepared reports: 20,000 empty pages, and 20,000 pictures (refused at the first).
set(head "{\"format\": \"tavora-prepared-report\", \"version\": 1, \"reportName\": \"\", ")
tavora_long_seed(fuzz_template_prepared many-pages.json "${head}\"pages\": [${pages}]}")
tavora_repeat(pictures "\"\"" "," 20000)
tavora_long_seed(fuzz_template_prepared many-pictures.json
                 "${head}\"pictures\": [${pictures}], \"pages\": []}")

# INI: 24,000 sections, every name listed and read by the target.
set(sections "")
foreach(thousand RANGE 0 23)
    foreach(unit RANGE 0 999)
        string(APPEND sections "[file${thousand}-${unit}.dll]\r\nsha256=0123456789abcdef\r\n")
    endforeach()
endforeach()
tavora_long_seed(ini_fuzz many-sections.ini "${sections}")
