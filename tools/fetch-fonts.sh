#!/usr/bin/env bash
# Fetches the embedded typeface (Plus Jakarta Sans, SIL OFL 1.1) into resources/fonts from its
# npm package, once. The files are committed, so a build never needs the network; run this only
# to check or refresh them. The version and checksums below are those of the committed files.
set -euo pipefail

package="@expo-google-fonts/plus-jakarta-sans"
version="0.4.2"
declare -A files=(
    [400Regular/PlusJakartaSans_400Regular.ttf]="PlusJakartaSans-Regular.ttf ca6ef907028d1d1808870967d7b7ddcf68c0f33552d15d7f0c6c7d6ae97e7571"
    [500Medium/PlusJakartaSans_500Medium.ttf]="PlusJakartaSans-Medium.ttf 00ec347136c7f6d904fa8c54decba898cc2c74c17388e62fa4388433de8be226"
    [LICENSE_FONT]="PlusJakartaSans-OFL.txt 995c7199cab65954f545996326755daee7b63cc6b42b06c13da1f9502ab08a99"
)

destination="$(cd "$(dirname "$0")/.." && pwd)/resources/fonts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "${package}@${version}" >/dev/null && tar xzf ./*.tgz)

for source in "${!files[@]}"; do
    read -r name sum <<<"${files[$source]}"
    echo "${sum}  ${work}/package/${source}" | sha256sum --check --quiet
    install -m 0644 "${work}/package/${source}" "${destination}/${name}"
done
echo "resources/fonts: ${package}@${version} verified"
