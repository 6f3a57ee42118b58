# Runs the state fuzzer for a bounded time from a copy of the checked-in seed corpus (new inputs go to
# the copy, never into the source tree), with its dictionary of XML tokens. A slow or bloated input is a
# fault: each input has a time limit, and the run a memory limit and a limit on any one allocation.
# Before that, it runs inputs too large to keep as seeds, each under limits that grow with its length
# only linearly: a state nested 400,000 elements deep, ten megabytes of character references in one
# value, 100,000 attributes on the root, one attribute 100,000 times, the fullest state a restore keeps
# (490 children whose ids and values are at their length, each byte one a save writes as its longest
# escape), and (written by the fuzzer itself, which knows the limit) a state padded to the longest
# block a restore reads and one a byte longer. Passes only when libFuzzer exits 0.
# -DFUZZER=<executable> -DSEEDS=<seed folder> -DDICT=<dictionary> -DWORK=<scratch folder> [-DSECONDS=60]
if(NOT SECONDS)
    set(SECONDS 60)
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts" "${WORK}/large")
file(GLOB seeds "${SEEDS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

# Each block's stored length, 0x7f7f7f7f, lies beyond the data, so the text runs to the end of the data
# (and the file needs no zero byte).
string(ASCII 127 del)
set(head "VC2!${del}${del}${del}${del}<?xml version=\"1.0\" encoding=\"UTF-8\"?> ")

string(REPEAT "<a>" 400000 opening)
string(REPEAT "</a>" 400000 closing)
file(WRITE "${WORK}/large/nested-400000" "${head}<TVQRV7>${opening}${closing}</TVQRV7>")

string(REPEAT "&lt;" 2500000 references)
file(WRITE "${WORK}/large/references-10MB" "${head}<TVQRV7 a=\"${references}\"/>")

set(attributes "")
foreach(i RANGE 1 100000)
    string(APPEND attributes " a${i}=\"1\"")
endforeach()
file(WRITE "${WORK}/large/attributes-100000" "${head}<TVQRV7${attributes}/>")

string(REPEAT " v=\"1\"" 100000 repeated)
file(WRITE "${WORK}/large/repeated-100000" "${head}<TVQRV7><PARAM id=\"x\"${repeated}/></TVQRV7>")

string(REPEAT "&quot;" 128 quotedId)
string(REPEAT "&quot;" 256 quotedValue)
string(REPEAT "<PARAM id=\"${quotedId}\" value=\"${quotedValue}\"/>" 490 children)
file(WRITE "${WORK}/large/fullest-kept" "${head}<TVQRV7>${children}</TVQRV7>")

execute_process(COMMAND ${CMAKE_COMMAND} -E env "QRV7_WRITE_LIMIT_INPUTS=${WORK}/large" "${FUZZER}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "state fuzzer could not write the inputs at the limit (${result})")
endif()

file(GLOB large "${WORK}/large/*")
foreach(input ${large})
    file(SIZE "${input}" bytes)
    math(EXPR limit "4 * ${bytes} / 1048576 + 64")
    execute_process(
        COMMAND "${FUZZER}" "${input}" -timeout=30 -rss_limit_mb=1024 -malloc_limit_mb=${limit}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        get_filename_component(name "${input}" NAME)
        message(FATAL_ERROR "state fuzzer failed (${result}) on ${name}")
    endif()
endforeach()

execute_process(
    COMMAND "${FUZZER}" "${WORK}/corpus"
            -max_total_time=${SECONDS} -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=16 -max_len=65536
            "-dict=${DICT}" -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/"
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "state fuzzer failed (${result}); the input that failed is in ${WORK}/artifacts")
endif()
