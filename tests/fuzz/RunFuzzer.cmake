# Runs the state fuzzer for a bounded time from a copy of the checked-in seed corpus (new inputs
# go to the copy, never into the source tree). Before that, it runs one input too large to keep as a
# seed at its full size: a state nested 400,000 elements deep. Passes only when libFuzzer exits 0.
# -DFUZZER=<executable> -DSEEDS=<seed folder> -DWORK=<scratch folder> [-DSECONDS=60]
if(NOT SECONDS)
    set(SECONDS 60)
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts" "${WORK}/large")
file(GLOB seeds "${SEEDS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

# The block's stored length, 0x7f7f7f7f, lies beyond the data, so the text runs to the end of the
# data (and the file needs no zero byte).
string(ASCII 127 del)
string(REPEAT "<a>" 400000 opening)
string(REPEAT "</a>" 400000 closing)
file(WRITE "${WORK}/large/nested-400000"
     "VC2!${del}${del}${del}${del}<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TVQRV7>${opening}${closing}</TVQRV7>")

execute_process(
    COMMAND "${FUZZER}" "${WORK}/large/nested-400000" -timeout=10 -rss_limit_mb=4096
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "state fuzzer failed (${result}) on the 400,000-deep state")
endif()

execute_process(
    COMMAND "${FUZZER}" "${WORK}/corpus"
            -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=4096 -max_len=65536
            -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/"
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "state fuzzer failed (${result}); the input that failed is in ${WORK}/artifacts")
endif()
