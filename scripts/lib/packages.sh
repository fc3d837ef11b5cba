# Sourced by the scripts: installs Debian packages that are missing.
# As root they are installed with apt-get; otherwise the script stops and
# names what to install.

need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}"
    if [ -z "${SERIALSCF_APT_UPDATED:-}" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        export SERIALSCF_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build of the project needs.
BUILD_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libcli11-dev python3 libssl-dev)
# What the TLS tests of remote ports need beside ser2net: the certificates are
# made with python3-cryptography, and ser2net's allowed client certificates
# are hashed with openssl.
TLS_TEST_PACKAGES=(python3-cryptography openssl)
