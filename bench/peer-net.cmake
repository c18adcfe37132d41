halvern_bench_folder(peer-net DEPS halvern_peer_net halvern_capture PkgConfig::CAPTURE_CODEC PkgConfig::CAPTURE_DRAW)
