# Runs the state fuzzer for a bounded time from a copy of the checked-in seed corpus (new inputs
# go to the copy, never into the source tree). Passes only when libFuzzer exits 0.
# -DFUZZER=<executable> -DSEEDS=<seed folder> -DWORK=<scratch folder> [-DSECONDS=60]
if(NOT SECONDS)
    set(SECONDS 60)
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB seeds "${SEEDS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

execute_process(
    COMMAND "${FUZZER}" "${WORK}/corpus"
            -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=4096 -max_len=65536
            -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/"
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "state fuzzer failed (${result}); the input that failed is in ${WORK}/artifacts")
endif()
