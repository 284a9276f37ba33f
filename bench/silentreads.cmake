# What a reply Qt reads before its status (a 401 or 407 with an endless body,
# endless interim answers, an endless header line) costs: peak memory and the
# time until it failed. One case per process, e.g.
#   build/bench/nubilo_bench_silentreads 401 mib
#   build/bench/nubilo_bench_silentreads 407 byte post
#   build/bench/nubilo_bench_silentreads 401 length tls downloader
add_executable(nubilo_bench_silentreads ${CMAKE_CURRENT_LIST_DIR}/silentreadsbench.cpp)
target_link_libraries(nubilo_bench_silentreads PRIVATE nubilo_network nubilo_transport_testsupport Qt5::Test Threads::Threads)
