#!/usr/bin/env bash
# fuzz/seeds/bilevel.sh DIR -- seeds for fuzz_bilevel: small bi-level files our
# own coder wrote (levels 0 to 2: white, text-like, noise, checkerboard, wide rows).
set -euo pipefail
dir=${1:?usage: bilevel.sh DIR}
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import base64, os, sys
seeds = {
    'checker-l1': 'Vk9STgABAwAAAgADAAAAACEABgABAAABAORbkPjWog==',
    'noise-l0': 'Vk9STgABAwAAAgADAAAAACgADAABAAAAAOWBDAQXYIYKQm6EhDTZ6RQFwDo2tTX5JCD8fgUF+YpfCKkfmfPTkABTUtMQwJQSmMMUbvggBogZVZuHBpnXNo+SAjQKMPcJsNlNIt1ZFS0A6YRKDM57DAVZ5KLc5+SpTsY8hS6qFGuVgqQ1Ns11b1yrDGykqXbKAPcRrdUywujQMWG8k5mSLjqrd5RFZg==',
    'noise-l2': 'Vk9STgABAwAAAgADAAAAADwADAABAAACAHLAggYPsEyZQmKgWhrxSkptvQyOFrZCUL0EAqZEfCr8bhloEji8CgAVz+YeBEr+Fz8B925RHUCYRNsL7+M2dZIQjOxmKoiMKDKEQCoRDY4A',
    'text-l0': 'Vk9STgABAwAAAgADAAAAAGAAKAABAAAAAOWBEBnAnCIJaMBSr66+UDDwVsIRBji3BCNfRI4iAxbFJpdv1XkcOaQFSZA0kAXDWOfwWESNqxxkp3j2ALClewSgciBA3pOIGoGgEi6AOUECakLWdcB/FzCsFYKwF1XtSySG7uqVTbxY7lnAcQCjGoeQRC+i',
    'text-l1': 'Vk9STgABAwAAAgADAAAAAGAAKAABAAABAOWBEBnAnCIJaMBSkpmQAABR1X2cGNgxhtwQgDiRiIWJkSAAAAoM3au3nIACkJMoSDaKOVFK9ryrCsVYAPyAABL6zm1yAWRx7zCgiURCAywAAAAll/1l1INeLhyAfOUKUGEGYgAJidVQ3d0ABrdVDGVVEM4gMIQAAAACbzbYBA==',
    'text-l2': 'Vk9STgABAwAAAgADAAAAAGAAKQABAAACAHLAiAzgThEEtGApSUzIAAAUdV9nmOiDDsAFC6Svi5FSIQATc26lPlhTEODodBd17y9KmbSMUAALWpCFACPmh5NRux8BokADqjUhWmoahiCyEABQYHnxh6Q3Bw+bFmoFQKgEUIAGuYQX2aQpLnkR',
    'white-l0': 'Vk9STgABAwAAAgADAAAAABAAAgABAAAAANFE',
    'white-l2': 'Vk9STgABAwAAAgADAAAAAMgACQABAAACAOju',
    'wide-l0': 'Vk9STgABAwAAAgADAAAAABQFBAABAAAAAOWBEBnAnCIJaMBRgUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBICgJAUBVHf/w0gJmNHqOIPEAAAAAAAAAAAAAAAAI',
}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name + '.vrn'), 'wb').write(base64.b64decode(data))
PY
