corvenna_fuzzer(config_statement_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/config_statement_fuzzer.cc
                LIBS corvenna_foundation)
