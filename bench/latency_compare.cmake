# Included through CMAKE_PROJECT_INCLUDE by bench/latency-compare.sh, in the working tree and in
# an earlier revision alike: once that tree's CMakeLists.txt has defined its libraries, adds the
# target engine_latency_bench built from LATENCY_BENCH_SOURCE (the working tree's file), so that
# both revisions run the same bench.
if(NOT LATENCY_BENCH_SOURCE)
    message(FATAL_ERROR "LATENCY_BENCH_SOURCE names the bench's source file")
endif()
function(copier_latency_bench_target)
    add_executable(engine_latency_bench ${LATENCY_BENCH_SOURCE})
    target_link_libraries(engine_latency_bench PRIVATE copier_engine copier_transport copier_mt5
        copier_core)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL copier_latency_bench_target)
