# How cut chunked bodies and connections closed after replies reach the
# program, e.g.
#   build/bench/nubilo_bench_connectionends cut 67108864 10 layer 100
#   build/bench/nubilo_bench_connectionends closing 300
#   build/bench/nubilo_bench_connectionends closing 300 1 1000 silent
add_executable(nubilo_bench_connectionends ${CMAKE_CURRENT_LIST_DIR}/connectionendsbench.cpp)
target_link_libraries(nubilo_bench_connectionends PRIVATE nubilo_network nubilo_transport_testsupport Threads::Threads)
