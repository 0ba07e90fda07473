#!/usr/bin/python3
"""Makes the shipped world maps of this folder from Debian packages.

    sudo bash scripts/install-deps.sh --maps
    /usr/bin/python3 resources/maps/make_world_maps.py

- nasa.jpg: the 2048 x 1024 equirectangular Earth of xplanet-images (NASA Visible Earth,
  not copyrighted; NASA asks to be credited), copied unchanged.
- ne_10m_admin_0_countries.*: Natural Earth's 1:110m countries (public domain), as
  python3-geopandas ships them (naturalearth_lowres, attributes pop_est, continent, name,
  iso_a3, gdp_md_est), copied unchanged.
- ne_10m_populated_places_simple.*: Natural Earth's 1:110m populated places, as
  python3-geopandas ships them (naturalearth_cities, attribute name only), copied unchanged.
- ne_10m_coastline.*: the shoreline of the same countries: the outline of their union, as
  lines, less the edges that only close polygons at the date line and the South Pole.

The overlays read these names whatever the scale; files of a finer scale (Natural Earth's
1:10m) may be put in their place.
"""

import os
import shutil

import fiona
import geopandas
from shapely.geometry import box, mapping
from shapely.ops import linemerge, unary_union

HERE = os.path.dirname(os.path.abspath(__file__))
EARTH = "/usr/share/xplanet/images/earth.jpg"
SHAPEFILE_PARTS = (".shp", ".shx", ".dbf", ".prj", ".cpg")


def copy_layer(dataset, name):
    source = geopandas.datasets.get_path(dataset)
    stem = os.path.splitext(source)[0]
    for ext in SHAPEFILE_PARTS:
        shutil.copyfile(stem + ext, os.path.join(HERE, name + ext))


def write_coastline(name):
    countries = geopandas.read_file(geopandas.datasets.get_path("naturalearth_lowres"))
    outline = unary_union(list(countries.geometry)).boundary
    # Polygons that cross the date line are cut there, and Antarctica is closed along the
    # pole: those edges are no shore.
    e = 1e-7
    seams = unary_union([box(180 - e, -90, 180 + e, 90), box(-180 - e, -90, -180 + e, 90), box(-180, -90 - e, 180, -90 + e)])
    shore = linemerge(outline.difference(seams))
    lines = list(shore.geoms) if hasattr(shore, "geoms") else [shore]
    schema = {"geometry": "LineString", "properties": {"featurecla": "str:32"}}
    path = os.path.join(HERE, name + ".shp")
    with fiona.open(path, "w", driver="ESRI Shapefile", crs="EPSG:4326", schema=schema, encoding="UTF-8") as out:
        for line in lines:
            out.write({"geometry": mapping(line), "properties": {"featurecla": "Coastline"}})


def main():
    shutil.copyfile(EARTH, os.path.join(HERE, "nasa.jpg"))
    copy_layer("naturalearth_lowres", "ne_10m_admin_0_countries")
    copy_layer("naturalearth_cities", "ne_10m_populated_places_simple")
    write_coastline("ne_10m_coastline")


if __name__ == "__main__":
    main()
