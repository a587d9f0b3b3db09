# The libraries each plug-in may record as needed (readelf -d), keyed by the plug-in's file
# name. Each entry is a regular expression over the name without "lib" and ".so...".
# The C and C++ runtimes and the sanitizer runtimes are allowed everywhere. spdlog is never
# listed: the host process provides it.
set(SORVEX_RUNTIME_NEEDS c m stdc[+][+] gcc_s pthread dl rt asan ubsan)

set(SORVEX_PLUGIN_NEEDS_libsorvex-tiff sorvex dravel
  tiff jpeg z zstd lzma jbig deflate webp Lerc
  "boost_[a-z_]+" fmt expat)
set(SORVEX_PLUGIN_NEEDS_libsorvex-WebP sorvex dravel webp webpdemux sharpyuv fmt)
set(SORVEX_PLUGIN_NEEDS_libsorvex-filesystem sorvex dravel "boost_[a-z_]+" fmt)
set(SORVEX_PLUGIN_NEEDS_libsorvex-http sorvex dravel)

# The test plug-ins built from the format plug-ins' common code.
set(SORVEX_PLUGIN_NEEDS_libsorvex-test-alpha sorvex dravel fmt)
set(SORVEX_PLUGIN_NEEDS_libsorvex-test-beta sorvex dravel fmt)
