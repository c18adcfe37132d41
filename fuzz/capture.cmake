halvern_fuzz_folder(capture DEPS halvern_capture PkgConfig::CAPTURE_CODEC PkgConfig::CAPTURE_DRAW)
halvern_fuzz_seeds(capture DEPS halvern_capture PkgConfig::CAPTURE_CODEC PkgConfig::CAPTURE_DRAW)
