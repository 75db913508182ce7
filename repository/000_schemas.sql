-- Extensions and schemas of the repository.
create extension if not exists hstore;
create extension if not exists pgcrypto;

create schema if not exists app;
create schema if not exists page;
create schema if not exists region;
create schema if not exists item;
create schema if not exists button;
create schema if not exists list;
create schema if not exists cmp;
create schema if not exists dg;
create schema if not exists kb;
create schema if not exists utils;
create schema if not exists debug;
create schema if not exists ver;
create schema if not exists da;
