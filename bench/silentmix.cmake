# What the bound on bytes Qt reads before a reply's status does to honest
# requests beside it, and what it holds floods to, e.g.
#   build/bench/nubilo_bench_silentmix honest tls 60 8
#   build/bench/nubilo_bench_silentmix flood 20
#   build/bench/nubilo_bench_silentmix four byte 5 8
add_executable(nubilo_bench_silentmix ${CMAKE_CURRENT_LIST_DIR}/silentmixbench.cpp)
target_link_libraries(nubilo_bench_silentmix PRIVATE nubilo_network nubilo_transport_testsupport Qt5::Test Threads::Threads)
