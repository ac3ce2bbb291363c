# Every library here is a Debian 12 package that scripts/install-deps.sh installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher>=3.44)  # SQLite version of SQLCipher 4.6
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
find_path(HH_DATE_INCLUDE date/date.h REQUIRED)
if(OB_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OB_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Known-answer test data (public vectors, see testdata/README.md). A plain variable, so a build
# folder configured before the data moved into the repository picks up the new place.
set(OB_TESTVECTORS_DIR "${PROJECT_SOURCE_DIR}/testdata")
