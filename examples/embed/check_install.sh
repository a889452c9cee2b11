#!/usr/bin/env bash
# Installs the built project into a temporary prefix and uses it as another
# project would: find_package from this folder's CMakeLists.txt and
# pkg-config with a plain compiler command, each against the archive and
# against the shared library, and checks the names the installed library
# exports.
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
lib=$prefix/lib

fail() {
    echo "check_install: $*" >&2
    exit 1
}

# Only the public headers: the internal ones (the compiler's, the builder's
# in-place appends, which write into the bucket list's records) stay out.
for internal in compiler/codegen.h compiler/expr_parser.h compiler/tokenizer.h \
    compiler/stack_budget.h common/exebuilder_append.h utils/numtext.h utils/textbuf.h \
    compiler/diagnostic_hint.h; do
    [ ! -e "$prefix/include/velk/$internal" ] || fail "internal header $internal was installed"
done

# Every installed header stands on its own, warning-free: it compiles alone
# as <velk/...> against the installed tree with only include/ on the path,
# so none of them leans on a header that stays out.
for header in $(cd "$prefix/include/velk" && find . -name '*.h' -o -name '*.hpp' | sort); do
    header=${header#./}
    if ! echo "#include <velk/$header>" |
        "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -x c++ -I"$prefix/include" - \
            2>"$prefix/header.err"; then
        fail "installed header $header does not compile on its own: $(cat "$prefix/header.err")"
    fi
done

# Every external name the archive defines is in a namespace of the library
# (the compilers' own, which the sanitizers' ODR indicators and the
# exception personality's reference are, aside).
unqualified=$(nm -g -C --defined-only "$lib/libvelk.a" | awk 'NF >= 3 { $1 = ""; $2 = ""; print }' |
    sed 's/^ *//' | grep -Ev '^(velk|velk_internal)::|^__odr_asan|^DW\.ref\.__gxx_personality' ||
    true)
[ -z "$unqualified" ] || fail "the archive defines names outside namespace velk: $unqualified"

# The shared library: a soname with the version, and only public names.
soname=$(objdump -p "$lib/libvelk.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libvelk.so.${version%.*}" ] || fail "soname is '$soname'"
[ -e "$lib/libvelk.so.$version" ] || fail "libvelk.so.$version was not installed"
exported=$(nm -D -C --defined-only "$lib/libvelk.so" | awk 'NF >= 3 { $1 = ""; $2 = ""; print }' |
    sed 's/^ *//')
echo "$exported" | grep -q '^velk::compile_source(' || fail "compile_source is not exported"
# (An AddressSanitizer build also exports the ODR indicator of each public
# variable, named after it.)
hidden=$(echo "$exported" | grep -Ev '^velk::|^__odr_asan\._ZN4velk' || true)
internal=$(echo "$exported" | grep -E '^velk::detail::|^__odr_asan\._ZN4velk6detail' || true)
[ -z "$hidden$internal" ] || fail "the shared library exports internal names: $hidden$internal"

expected=$prefix/expected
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
Parsing Error line 2, column 19:
broken.velk:2:19: Parsing Error :: Missing ")", after sub-expression.
2 | 	if x == 1: y = (2;
  | 	                 ^
LISTING

# The example run through a program, which must not use the libvelk.so of
# the build folder or of the system: only the installed one.
run() {
    local name=$1 program=$2
    local status=0
    LD_LIBRARY_PATH= "$program" >"$prefix/$name.out" || status=$?
    [ "$status" -eq 0 ] || fail "$name: velk-embed exited with $status"
    diff -u "$expected" "$prefix/$name.out" || fail "$name: unexpected output"
}

for shared in OFF ON; do
    cmake -S "$here" -B "$prefix/embed-$shared" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
        -DVELK_EMBED_SHARED=$shared >/dev/null
    cmake --build "$prefix/embed-$shared" >/dev/null
    run "cmake-shared-$shared" "$prefix/embed-$shared/velk-embed"
done
objdump -p "$prefix/embed-ON/velk-embed" | grep -q "NEEDED *$soname" ||
    fail "the CMake shared build does not load $soname"
if objdump -p "$prefix/embed-OFF/velk-embed" | grep -q "NEEDED *libvelk"; then
    fail "the CMake static build loads libvelk"
fi

if command -v pkg-config >/dev/null 2>&1; then
    export PKG_CONFIG_PATH="$lib/pkgconfig"
    test "$(pkg-config --modversion velk)" = "$version"
    test "$(pkg-config --modversion velk-static)" = "$version"
    # A program may use for itself the names the library uses inside: they
    # must not clash when it links the library.
    own_names="$prefix/own_names.cpp"
    cat >"$own_names" <<'NAMES'
bool isbinop(int) { return false; }
bool isoper(int) { return false; }
int precedenceof(int) { return 0; }
bool isrightassoc(int) { return false; }
int exprkind_to_opcode(int) { return 0; }
void *default_fn_malloc(void *, int) { return nullptr; }
bool StackBudget_Below(void *, unsigned long) { return false; }
NAMES
    # The face needs no exceptions: the example builds without them.
    for package in velk velk-static; do
        # shellcheck disable=SC2046 # the flags are separate words
        "$cxx" -std=c++20 -Wall -Wextra -Werror -fno-exceptions -I"$here/host" \
            "$here/embed.cpp" "$own_names" -o "$prefix/velk-embed-$package" \
            $(pkg-config --cflags $package) $(pkg-config --libs $package) \
            -Wl,-rpath,"$lib" $link_flags
        run "pkg-config-$package" "$prefix/velk-embed-$package"
    done
    objdump -p "$prefix/velk-embed-velk" | grep -q "NEEDED *$soname" ||
        fail "pkg-config velk does not link $soname"
fi
echo "check_install: the installed package builds and runs the embed example (static and shared)"
