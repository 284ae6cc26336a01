#!/usr/bin/env bash
# check-layers.sh: fails when a source file includes across a layer the wrong way, and names
# every such include. The layers are those of docs/architecture.md:
# - codec/ includes nothing of engine/ or app/; encoder and decoder meet only in codec/common;
# - inside codec/decoder/, runtime/ lies below output/, both below the bitstream and
#   reconstruction folders, the bitstream readers (h263/) below reconstruction, and nothing but
#   api/ includes more of api/ than the records of the face (h263d_types.h, dec_export.h);
# - platform/ includes nothing of engine/, codec/ or app/;
# - engine/proc/ never includes engine/convert/; the engine includes nothing of app/;
# - the engine and the codec include neither Qt nor FFmpeg nor ALSA (the platform wraps them);
# - a production header never includes a test-only header (*_test_hooks.h, test_window.h,
#   tests/), and no production file includes anything under tests/;
# - an API header includes only export macros, the records a caller fills and other faces;
# - app/ includes of the project only app/, engine/api/ and the window bridge.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# The faces, and what each may include of the project.
api_headers="codec/decoder/api/h263d_api.h codec/decoder/api/mdc_api.h codec/encoder/enc_api.h
engine/api/cnv_api.h engine/api/ply_api.h"
api_allowed="codec/decoder/api/dec_export.h codec/decoder/api/h263d_types.h codec/encoder/enc_types.h
engine/api/mwk_export.h engine/api/mwk_types.h platform/win/window_bridge.h $api_headers"

roots=()
for d in codec engine platform app; do [ -d "$d" ] && roots+=("$d"); done

# "file:line:#include ..." for every include of the product's sources.
find "${roots[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include' |
  awk -v api="$api_headers" -v allowed="$api_allowed" '
    BEGIN {
      n = split(api, a, /[[:space:]]+/); for (i = 1; i <= n; ++i) isApi[a[i]] = 1
      n = split(allowed, a, /[[:space:]]+/); for (i = 1; i <= n; ++i) apiMay[a[i]] = 1
      bad = 0
    }
    function under(path, dir) { return index(path, dir) == 1 }
    function testOnly(path) {
      return path ~ /_test_hooks\.h$/ || path == "platform/win/test_window.h" || under(path, "tests/")
    }
    function decoderFolder(path) {
      if (!under(path, "codec/decoder/")) return ""
      rest = substr(path, length("codec/decoder/") + 1)
      return index(rest, "/") ? substr(rest, 1, index(rest, "/") - 1) : "."
    }
    function faceRecord(path) {
      return path == "codec/decoder/api/h263d_types.h" ||
             path == "codec/decoder/api/dec_export.h" ||
             path == "codec/decoder/decoder_test_hooks.h"
    }
    function report(why) { printf "%s:%s: includes %s (%s)\n", file, line, inc, why; bad = 1 }
    {
      # file:line:text, the text starting at "#".
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      system_header = text ~ /<[^>]*>/
      inc = text
      if (system_header) { sub(/^[^<]*</, "", inc); sub(/>.*/, "", inc) }
      else { sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc) }

      if (system_header) {
        if ((under(file, "engine/") || under(file, "codec/")) &&
            (inc ~ /^Qt/ || inc ~ /^Q[A-Z]/ || inc ~ /^lib(av|sw)/ || inc ~ /^alsa\//))
          report("the engine and the codec use Qt, FFmpeg and ALSA only through the platform layer")
        next
      }
      if (under(file, "codec/") && (under(inc, "engine/") || under(inc, "app/")))
        report("the codec knows nothing of the engine or the program")
      if (under(file, "codec/encoder/") && under(inc, "codec/decoder/"))
        report("encoder and decoder meet only in codec/common")
      if (under(file, "codec/decoder/") && under(inc, "codec/encoder/"))
        report("encoder and decoder meet only in codec/common")
      from = decoderFolder(file); to = decoderFolder(inc)
      if (from != "" && to != "" && from != to && !faceRecord(inc)) {
        if (from == "runtime")
          report("the system layer of the decoder lies below every other decoder folder")
        else if (from == "output" && to != "runtime")
          report("the output stage lies below the bitstream, reconstruction and API folders")
        else if (from == "h263" && to != "m4")
          report("the bitstream readers lie below reconstruction, output and the API")
        else if (to == "api")
          report("only the API folder reaches the handles of the decoder")
      }
      if (under(file, "codec/common/") && (under(inc, "codec/encoder/") || under(inc, "codec/decoder/")))
        report("codec/common lies below the encoder and the decoder")
      if (under(file, "platform/") && (under(inc, "engine/") || under(inc, "codec/") || under(inc, "app/")))
        report("the platform layer includes nothing above it")
      if (under(file, "engine/proc/") && under(inc, "engine/convert/"))
        report("engine/proc lies below engine/convert")
      if (under(file, "engine/") && under(inc, "app/"))
        report("the engine knows nothing of the program")
      if (under(inc, "tests/"))
        report("the product includes no test code")
      else if (file ~ /\.h$/ && !testOnly(file) && testOnly(inc))
        report("a production header includes no test-only header")
      if (isApi[file] && !apiMay[inc])
        report("an API header includes only its export macro, the records a caller fills and other faces")
      if (under(file, "app/") && !under(inc, "app/") && !under(inc, "engine/api/") &&
          inc != "platform/win/window_bridge.h")
        report("the program reaches the engine through engine/api/ and the platform through the window bridge")
    }
    END { exit bad }
  ' && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  echo "check-layers: includes that cross a layer the wrong way (see docs/architecture.md)" >&2
  exit 1
fi
echo "check-layers: every include keeps to its layer"
