#!/usr/bin/env bash
# Installs the build into a prefix of its own and checks what a desktop needs of it:
# the programs, the fonts in the data folder, the menu entry (desktop-file-validate),
# the icons, the MIME type of VRML files (the database update-mime-database built from
# it), the thumbnailer and its command, the manual pages; then runs the installed
# lumvane-render from another folder on the bundled sample and on a scene with a text
# and a texture, and shows that the installed program takes its fonts from its own data
# folder.
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2

prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
expect_file() {
    [ -f "$prefix/$1" ] || fail "$1 is not installed"
}

cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install"; exit 1; }

for program in lumvane lumvane-render; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not an installed program"
done
for font in serif sans typewriter; do
    for style in "" -bold -italic -bolditalic; do expect_file "share/lumvane/$font$style.txf"; done
done
for page in lumvane lumvane-render; do
    expect_file "share/man/man1/$page.1"
    head -n 1 "$prefix/share/man/man1/$page.1" | grep -q '^\.TH ' || fail "$page.1 is no manual page"
done

# The menu entry: valid, and it opens VRML files with the viewer under its icon.
entry="$prefix/share/applications/lumvane.desktop"
expect_file share/applications/lumvane.desktop
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
grep -qx 'Exec=lumvane %f' "$entry" || fail "the entry does not start lumvane with the file"
grep -qx 'Icon=lumvane' "$entry" || fail "the entry's icon is not lumvane"
grep -qx 'Categories=Graphics;3DGraphics;Viewer;' "$entry" || fail "the entry's categories"
grep -q '^MimeType=.*model/vrml;' "$entry" || fail "the entry does not take model/vrml"

# The icon: the picture itself and PNGs of its sizes, each as large as its folder says.
expect_file share/icons/hicolor/scalable/apps/lumvane.svg
cmp -s "$source/resources/icons/1010.svg" "$prefix/share/icons/hicolor/scalable/apps/lumvane.svg" ||
    fail "the scalable icon is not the program's picture"
for size in 16 22 24 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/lumvane.png"
    if [ ! -f "$png" ]; then
        fail "no ${size}x${size} icon"
        continue
    fi
    # The width and height of a PNG stand in its header, big-endian, at bytes 16 to 23.
    header=$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')
    [ "$header" = "$(printf '%08x%08x' "$size" "$size")" ] || fail "the ${size}x${size} icon is $header"
done

# The MIME type: the package is well-formed XML, and installing built a database in
# which the globs and the aliases lead to model/vrml.
mime="$prefix/share/mime"
expect_file share/mime/packages/lumvane.xml
xmllint --noout "$mime/packages/lumvane.xml" || fail "the MIME package is not well-formed"
for glob in '*.wrl' '*.wrz' '*.wrl.gz'; do
    grep -qF ":model/vrml:$glob" "$mime/globs2" 2>/dev/null || fail "no glob $glob for model/vrml"
done
for alias in x-world/x-vrml application/x-vrml; do
    grep -qx "$alias model/vrml" "$mime/aliases" 2>/dev/null || fail "no alias $alias"
done
[ -f "$mime/model/vrml.xml" ] || fail "update-mime-database did not take the package"

# The thumbnailer: it takes the types the MIME package declares, and its Exec line, run
# as a file manager runs it (%s the size, %i the file, %o the picture, the program
# found on PATH), draws an RGBA PNG of that size.
thumbnailer="$prefix/share/thumbnailers/lumvane.thumbnailer"
expect_file share/thumbnailers/lumvane.thumbnailer
grep -qx '\[Thumbnailer Entry\]' "$thumbnailer" || fail "the thumbnailer has no [Thumbnailer Entry]"
grep -qx 'TryExec=lumvane-render' "$thumbnailer" || fail "the thumbnailer's TryExec"
for type in model/vrml x-world/x-vrml application/x-vrml; do
    grep -q "^MimeType=\(.*;\)\?$type;" "$thumbnailer" || fail "the thumbnailer does not take $type"
    grep -q "\"$type\"" "$mime/packages/lumvane.xml" || fail "$type is not declared by the MIME package"
done
exec_line=$(sed -n 's/^Exec=//p' "$thumbnailer")
mkdir -p "$work/thumbnails"
command=${exec_line//%s/128}
command=${command//%i/$source/samples/house.wrl}
command=${command//%o/$work/thumbnails/house.png}
(cd "$work/thumbnails" && PATH="$prefix/bin:$PATH" eval "$command" > /dev/null 2>&1) ||
    fail "the thumbnailer's command: $command"
picture="$work/thumbnails/house.png"
if [ -f "$picture" ]; then
    # Width, height, bit depth and colour type (6: RGBA) stand in the PNG header.
    header=$(od -An -tx1 -j16 -N10 "$picture" | tr -d ' \n')
    [ "$header" = "$(printf '%08x%08x0806' 128 128)" ] || fail "the thumbnail's header is $header"
else
    fail "no thumbnail"
fi

# The installed viewer starts (and ends at once when asked for help, with no display).
"$prefix/bin/lumvane" --help > "$work/help.txt" || fail "lumvane --help"
grep -q 'usage: lumvane' "$work/help.txt" || fail "lumvane --help shows no usage"

# The installed renderer, from a folder that holds nothing of the program's.
mkdir -p "$work/elsewhere" "$work/scene"
cd "$work/elsewhere"
stats=$("$prefix/bin/lumvane-render" --quiet --out house.png "$source/samples/house.wrl") ||
    fail "lumvane-render on the sample"
grep -qx 'messages: 0' <<< "$stats" || fail "the sample reports problems: $stats"
[ -s house.png ] || fail "no picture of the sample"

# An export loads the writers' module from the installed library folder.
[ -n "$(find "$prefix" -name lumvane-writers.so)" ] || fail "the writers' module is not installed"
LD_DEBUG=files "$prefix/bin/lumvane-render" --export house.glb "$source/samples/house.wrl" \
    > /dev/null 2> "$work/export.log" || fail "lumvane-render --export on the sample"
[ -s house.glb ] || fail "no export of the sample"
grep "file=.*lumvane-writers[.]so" "$work/export.log" | grep -qF "file=$(realpath "$prefix")/" ||
    fail "the export did not load the installed writers' module"

# A scene with a texture beside it and a text: found, they make four objects.
{
    printf 'P3\n4 4\n255\n'
    for i in $(seq 16); do
        if ((i % 2)); then echo '0 0 255'; else echo '255 0 0'; fi
    done
} > "$work/scene/checker.ppm"
cat > "$work/scene/sign.wrl" << 'SCENE'
#VRML V1.0 ascii
Separator {
    Separator {
        Texture2 { filename "checker.ppm" }
        Cube { }
    }
    Translation { translation 0 1.5 0 }
    AsciiText { string "Lumvane" }
    Sphere { radius 0.3 }
}
SCENE
stats=$("$prefix/bin/lumvane-render" --out sign.png ../scene/sign.wrl 2>&1) ||
    fail "lumvane-render on the text scene: $stats"
grep -qx 'objects: 4' <<< "$stats" || fail "the texture or the text is missing: $stats"
grep -qx 'messages: 0' <<< "$stats" || fail "the text scene reports problems: $stats"
[ -s sign.png ] || fail "no picture of the text scene"

# Without its serif font the installed program has none: it does not fall back on the
# build's fonts, so the text (and what follows it) is missing.
rm "$prefix/share/lumvane/serif.txf"
stats=$("$prefix/bin/lumvane-render" --out sign.png ../scene/sign.wrl 2>&1) || true
grep -qx 'objects: 4' <<< "$stats" && fail "the fonts did not come from the installed data folder"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "install: every check passed"
