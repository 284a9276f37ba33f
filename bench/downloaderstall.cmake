# What the program's own downloads cost the window's thread for hostile replies
# (a compression bomb, thousands of headers or Set-Cookie lines, a flood of
# one-byte chunks after a large start and a pause), beside a plain body, e.g.
#   build/bench/nubilo_bench_downloaderstall
#   build/bench/nubilo_bench_downloaderstall pausedflood --burners 8
add_executable(nubilo_bench_downloaderstall ${CMAKE_CURRENT_LIST_DIR}/downloaderstallbench.cpp)
target_link_libraries(nubilo_bench_downloaderstall PRIVATE nubilo_network nubilo_transport_testsupport Threads::Threads)
