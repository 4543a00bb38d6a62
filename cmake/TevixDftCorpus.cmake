# The generated DFT corpus (bench/dft_corpus.*): the benchmarks use it, and
# so do the engine's round-trip test and the transfer tests. Whichever folder
# includes this first defines the library; the others link to it.
include_guard(GLOBAL)
add_library(tevix_dftcorpus STATIC ${PROJECT_SOURCE_DIR}/bench/dft_corpus.cpp ${PROJECT_SOURCE_DIR}/bench/dft_corpus.h)
target_include_directories(tevix_dftcorpus PUBLIC ${PROJECT_SOURCE_DIR}/bench)
target_compile_options(tevix_dftcorpus PRIVATE ${TEVIX_WARNINGS})
target_link_libraries(tevix_dftcorpus PUBLIC tevix_engine)
