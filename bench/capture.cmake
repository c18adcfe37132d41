halvern_bench_folder(capture DEPS halvern_capture PkgConfig::CAPTURE_DRAW)
