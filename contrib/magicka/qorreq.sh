#!/bin/sh
# QOR Wishboard under Magicka: $1 is the node, $2 the socket (unused on stdio).
# Point the drop-file path at your Magicka's node directories.
cd /opt/qor && exec /usr/bin/qorreq --dropfile="/path/to/magicka/node$1/door32.sys" --line=stdio
