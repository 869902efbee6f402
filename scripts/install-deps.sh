#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, only those missing.
# Runs as root, or through sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  dpkg-dev file                     # dpkg-shlibdeps and file: the dependencies of the Debian packages
  lintian                           # the install test checks every Debian package with it
  clang libclang-rt-14-dev          # fuzz targets (libFuzzer) and sanitizer runtimes
  libssl-dev                        # TLS, digests, Base64
  libkrb5-dev                       # GSSAPI: Negotiate, Kerberos and single sign-on
  # HTTP authentication peers of the tests: a KDC, Apache with GSSAPI and NTLM, Squid, Twisted
  krb5-kdc krb5-admin-server krb5-user apache2-bin apache2-utils libapache2-mod-auth-gssapi
  gss-ntlmssp squid python3-twisted
  libgtest-dev libgmock-dev libbenchmark-dev
  libedit-dev                       # line editing in tzcmd
  python3 bsdutils                  # tzcmd's terminal tests: a pty driver, and script(1)
  openjdk-17-jdk-headless           # the Java binding: JNI headers, javac, and the JVM its tests run in
  libcpp-httplib-dev curl           # the stand-in server of the network tests, and its test
  libsqlite3-dev sqlite3            # benchmark comparisons only
  mono-devel libmono-2.0-dev        # tzdotnet: the embedded .NET runtime and the C# compiler
  libcurl4-openssl-dev              # the transport benchmark's comparison
  python3-pytest                    # the tests of the Python package
  openssl apache2-bin squid tinyproxy-bin   # real TLS server and proxies of the peer tests
  # The Windows cross build (posix thread model: std::thread and std::mutex) and its tests under
  # wine64; never wine32, which cannot run on these machines.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
  mingw-w64-tools libwine-dev       # tzcx's type library: widl, and the system's IDL files
  winbind                           # ntlm_auth: NTLM and Negotiate through SSPI under wine64
)
if [ -f "$(dirname "$0")/extra-packages.txt" ]; then
  mapfile -t extra < <(grep -v '^\s*#' "$(dirname "$0")/extra-packages.txt" | tr -s ' \t' '\n' | grep -v '^$')
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
