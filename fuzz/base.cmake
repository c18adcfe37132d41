halvern_fuzz_folder(base DEPS halvern_base)
