#!/usr/bin/env bash
# Installs the built project into a temporary prefix and uses it as another
# project would: find_package from this folder's CMakeLists.txt, and
# pkg-config with a plain compiler command.
# Arguments: the build folder, the C++ compiler, the project's version, extra
# link flags (may be empty).
set -euo pipefail
build=$1
cxx=$2
version=$3
link_flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the public headers: the compiler's internals and the builder's
# in-place appends (which write into the bucket list's records) stay out.
for internal in compiler/codegen.h compiler/expr_parser.h compiler/tokenizer.h \
                common/exebuilder_append.h; do
    if [ -e "$prefix/include/velk/$internal" ]; then
        echo "check_install: internal header $internal was installed" >&2
        exit 1
    fi
done

# Every installed header stands on its own: it compiles alone against the
# installed tree, so none of them leans on a header that stays out.
for header in $(cd "$prefix/include/velk" && find . -name '*.h' | sort); do
    header=${header#./}
    if ! echo "#include \"$header\"" |
        "$cxx" -std=c++20 -fsyntax-only -x c++ -I"$prefix/include/velk" - 2>"$prefix/header.err"; then
        echo "check_install: installed header $header does not compile on its own:" >&2
        cat "$prefix/header.err" >&2
        exit 1
    fi
done

expected=$(mktemp -p "$prefix")
cat >"$expected" <<'LISTING'
    PUSHINT 0;
    ASS "i";
    POP 1;
L0:
    PUSHVAR "i";
    PUSHINT 3;
    LSS;
    JUMPIFNOTANDPOP L1;
    PUSHVAR "i";
    PUSHINT 1;
    ADD;
    ASS "i";
    POP 1;
    JUMP L0;
L1:
    RETURN 0;
same program
LISTING

cmake -S "$here" -B "$prefix/embed-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >/dev/null
cmake --build "$prefix/embed-build" >/dev/null
"$prefix/embed-build/velk-embed" >"$prefix/cmake.out"
diff -u "$expected" "$prefix/cmake.out"

if command -v pkg-config >/dev/null 2>&1; then
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    test "$(pkg-config --modversion velk)" = "$version"
    # A program may use for itself the names the compiler uses inside: they
    # must not clash when it links the library.
    own_names="$prefix/own_names.cpp"
    cat >"$own_names" <<'NAMES'
bool isbinop(int) { return false; }
bool isoper(int) { return false; }
int precedenceof(int) { return 0; }
bool isrightassoc(int) { return false; }
int exprkind_to_opcode(int) { return 0; }
NAMES
    # shellcheck disable=SC2046 # the flags are separate words
    "$cxx" -std=c++20 "$here/embed.cpp" "$own_names" -o "$prefix/velk-embed-pc" \
        $(pkg-config --cflags velk) $(pkg-config --libs velk) $link_flags
    "$prefix/velk-embed-pc" >"$prefix/pc.out"
    diff -u "$expected" "$prefix/pc.out"
fi
echo "check_install: the installed package builds and runs the embed example"
