# Sourced by the tools and benchmarks: where the shared corpus lies.  It sits
# beside the main checkout, which a linked worktree finds through git's
# common directory; a plain copy of the tree looks beside itself.
# Usage: . tools/corpus.sh; dir=$(corpus_root "$root")   # holds docs/, make-big.sh
corpus_root() {
    local root=$1 common
    if [ -d "$root/../shared/corpus" ]; then
        (cd "$root/../shared/corpus" && pwd)
        return
    fi
    common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) || common="$root/.git"
    echo "$(dirname "$common")/../shared/corpus"
}
