find_package(Boost 1.74 REQUIRED)
halvern_bench_folder(HalvernHost/engine DEPS halvern_halvern_host_engine Boost::headers
  PkgConfig::CAPTURE_CODEC PkgConfig::CAPTURE_DRAW)
