# A body of tiny chunks after other pieces (a large start and a pause, or
# large chunks in between): time until it ends, the longest wait of small
# requests beside it on the same layer, the network thread's CPU time. E.g.
#   build/bench/nubilo_bench_flood paused
#   build/bench/nubilo_bench_flood interleaved 64 layer 32
add_executable(nubilo_bench_flood ${CMAKE_CURRENT_LIST_DIR}/floodbench.cpp)
target_link_libraries(nubilo_bench_flood PRIVATE nubilo_network nubilo_transport_testsupport Threads::Threads)
