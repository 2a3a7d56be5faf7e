corvenna_fuzzer(compression_codecs_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/compression_codecs_fuzzer.cc
                LIBS corvenna_vault_objects)
