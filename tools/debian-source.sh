# Fetches Debian source packages through a private apt configuration that knows only the
# deb-src entry of the distribution's main component (derived from the machine's own sources),
# so the system's package lists stay untouched. Sourced by the scripts that build from source:
#   debsrc_init <apt-dir>                    sets debsrc_apt_opts; updates the private lists once
#   debsrc_version <package>                 prints the newest source version
#   debsrc_unpack <package> <version> <dir>  unpacks the source into <dir> (replacing it)

debsrc_init() {
    local apt_dir=$1 codename
    debsrc_apt_opts=(
        -o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
        -o "Acquire::Retries=3"
    )
    [[ -f "$apt_dir/sources.list.d/debsrc.sources" && -f "$apt_dir/updated" ]] && return 0
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    python3 "$(dirname "${BASH_SOURCE[0]}")/windows/debsrc-entry.py" "$codename" \
        > "$apt_dir/sources.list.d/debsrc.sources"
    apt-get "${debsrc_apt_opts[@]}" update -qq
    touch "$apt_dir/updated"
}

debsrc_version() {
    local version
    version=$(apt-cache "${debsrc_apt_opts[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1)
    [[ -n "$version" ]] || { echo "no source package '$1'" >&2; return 1; }
    echo "$version"
}

debsrc_unpack() {
    local name=$1 version=$2 dir=$3 dl="$3.dl"
    rm -rf "$dir" "$dl"
    mkdir -p "$dl"
    (cd "$dl" && apt-get "${debsrc_apt_opts[@]}" source -qq "$name=$version" >&2)
    mv "$(find "$dl" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
    rm -rf "$dl"
}
