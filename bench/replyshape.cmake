# What hostile reply shapes (many headers, many cookies, tiny chunks, a
# compression bomb) cost the event loop and memory. Run one case per process, e.g.
#   build/bench/nubilo_bench_replyshape chunks 1000000
#   build/bench/nubilo_bench_replyshape gzip 2147483648 downloader
add_executable(nubilo_bench_replyshape ${CMAKE_CURRENT_LIST_DIR}/replyshapebench.cpp)
target_link_libraries(nubilo_bench_replyshape PRIVATE nubilo_network nubilo_transport_testsupport Threads::Threads)
