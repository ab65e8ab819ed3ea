#!/bin/sh
# A fake ffmpeg that lists every codec's encoder, decoder and muxer (as ffmpeg does, after
# a legend ending in a line of dashes) and otherwise passes audio through as the fake
# codec does, whatever the container's name: an "MP3" here holds the WAV unchanged.
case " $* " in
    *" -encoders "*)
        printf '%s\n' "Encoders:" " ------" \
            " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)" \
            " A....D libmp3lame           libmp3lame MP3 (MPEG audio layer 3) (codec mp3)" \
            " A....D libopus              libopus Opus (codec opus)" \
            " A....D libvorbis            libvorbis (codec vorbis)"
        exit 0 ;;
    *" -decoders "*)
        printf '%s\n' "Decoders:" " ------" " A....D aac                  AAC" \
            " A....D mp3float             MP3" " A....D opus                 Opus" \
            " A....D vorbis               Vorbis"
        exit 0 ;;
    *" -muxers "*)
        printf '%s\n' "File formats:" " D. = Demuxing supported" " --" " E ipod            iPod" \
            " E mp3             MP3" " E ogg             Ogg"
        exit 0 ;;
esac
exec "$(dirname "$(readlink -f "$0")")/../../tools/fake_codec.sh" "$@"
